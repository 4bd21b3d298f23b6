/*
 * Maps fault names to small functions that each set one field of a Faults record. A caller finds
 * an entry by name, or walks from begin to end to list them, and calls its apply on a record of
 * its own. The other fields stay as they were, so different faults can be combined on one record.
 */
#include "simulator/FaultCatalogue.h"

namespace {

using Faults = SimulatedFocuser::Faults;

// The lambdas capture nothing, which lets them convert to the plain function pointer in Fault.
constexpr FaultCatalogue::Fault Catalogue[] = {
    {"silent", "never answers anything", [](Faults& f) { f.silent = true; }},
    {"no-terminator", "replies and reports lack their '#'",
     [](Faults& f) { f.noTerminator = true; }},
    {"drop-bytes", "loses every seventh byte it sends", [](Faults& f) { f.dropEveryNthByte = 7; }},
    {"noise", "junk on the line just ahead of its first reply",
     [](Faults& f) { f.noiseBeforeFirstReply = "\x7f\x13~x?!\xfe"; }},
    {"bad-handshake", "answers the handshake with \"ER\"",
     [](Faults& f) { f.handshakeReply = "ER"; }},
    {"hang-up", "the line goes dead after five reports of a move",
     [](Faults& f) { f.hangUpAfterReports = 5; }},
    {"never-done", "moves never end", [](Faults& f) { f.neverDone = true; }},
    {"ignore-halt", "keeps moving after a halt", [](Faults& f) { f.ignoreHalt = true; }},
    {"wrong-way", "moves the opposite way to the one asked", [](Faults& f) { f.wrongWay = true; }},
    {"silent-reports", "moves, but sends no reports and no \"DONE\"",
     [](Faults& f) { f.silentReports = true; }},
    {"stuck", "says a move is done without moving", [](Faults& f) { f.stuck = true; }},
    {"overshoot", "travels ten times the steps asked", [](Faults& f) { f.overshoot = 10; }},
};

}  // namespace

const FaultCatalogue::Fault* FaultCatalogue::begin() { return Catalogue; }

// One past the last row, computed from the array's size, so it follows when rows are added.
const FaultCatalogue::Fault* FaultCatalogue::end() {
    return Catalogue + sizeof Catalogue / sizeof Catalogue[0];
}

// The match is exact and case-sensitive, and the first matching row wins.
const FaultCatalogue::Fault* FaultCatalogue::find(const std::string& name) {
    for (const Fault* f = begin(); f != end(); ++f) {
        if (name == f->name) return f;
    }
    return nullptr;
}
