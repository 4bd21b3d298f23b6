#pragma once

#include <string>

// Every status code the driver can return, its own and those of the stand-in
// host's serial port, with its name and meaning: the one table from which
// the program's messages and the documented tables of codes come.
struct StatusMeaning {
    int code;
    const char* name;
    // Built from the constants it states, so it cannot drift from them.
    std::string meaning;
    // For a person at the telescope: what happened, in a few plain words,
    // and the one thing to do about it ("" when there is nothing to do).
    const char* plain;
    const char* next;
};

const StatusMeaning* statusBegin();
const StatusMeaning* statusEnd();

// "error 209 (ReplyTimeout): ..." for any code; an unknown one says so.
std::string statusText(int code);
// "the focuser did not answer" for 209: what happened, for a person.
std::string statusPlainWords(int code);
// What a person does about it: a sentence, or "".
std::string statusNextStep(int code);
// "ReplyTimeout", or "" for a code not in the table.
std::string statusName(int code);
// The driver's line as people write it: "9600 8N1".
std::string lineText();
