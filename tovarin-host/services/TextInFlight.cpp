/*
 * Replays each read's bytes to learn whether the line now stands mid-text.
 */
#include "services/TextInFlight.h"

void TextInFlight::took(const char* bytes, int count, bool lookFellShort) {
    for (int i = 0; i < count; ++i) {
        inText = bytes[i] != End;
        if (!inText) lookedInText = false;
    }
    if (lookFellShort && inText) lookedInText = true;
}
