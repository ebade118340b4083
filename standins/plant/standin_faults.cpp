/*
 * Parses the KOVRA_STANDIN_FAULT knob into code-keyed fault entries and hands out, for each call
 * of a command, the faults that apply to that occurrence. reload rebuilds the entries and the
 * rejected items from the environment each time, while next keeps a per-code occurrence count in
 * seen_ that reload never clears. Entries are matched in knob order, so several actions for one
 * occurrence come back in the order written.
 */
#include "standin_faults.h"

#include <cstdlib>
#include <cstring>

namespace standin {

namespace {

// Accepts only a string that strtol consumes to the end: "12" gives 12, while "12x" and "" are
// refused, which rejects the whole entry.
bool parseInt(const std::string& s, int& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0') return false;
    out = static_cast<int>(v);
    return true;
}

// Matches the part before '=' against the table. Valued actions need "=<int>"; the others must be
// the bare name. So "delay=250" gives Delay with 250 and "die" gives Die, but "die=1" and "delay"
// fail.
bool parseAction(const std::string& a, Fault& f) {
    static const struct {
        const char* name;
        Fault::Kind kind;
        bool valued;
    } actions[] = {{"status", Fault::Status, true}, {"flag", Fault::Flag, true},
                   {"nreply", Fault::NReply, true}, {"extra", Fault::Extra, true},
                   {"short", Fault::Short, true},   {"split", Fault::Split, true},
                   {"delay", Fault::Delay, true},   {"die", Fault::Die, false},
                   {"hang", Fault::Hang, false},    {"count", Fault::Count, true},
                   {"reset", Fault::Reset, false},  {"crash", Fault::Crash, false}};
    std::string name = a.substr(0, a.find('='));
    for (const auto& act : actions) {
        if (name != act.name) continue;
        f.kind = act.kind;
        // a equals name only when no '=' was present, so "die=" is refused.
        if (!act.valued) return a == name;
        // The size check refuses a valued name with no '='; "delay=" leaves an empty string, which
        // parseInt refuses.
        return a.size() > name.size() && parseInt(a.substr(name.size() + 1), f.value);
    }
    return false;
}

}  // namespace

void Faults::reload() {
    entries_.clear();
    rejected_.clear();
    const char* knob = std::getenv("KOVRA_STANDIN_FAULT");
    if (!knob) return;
    std::string all = knob;
    std::size_t start = 0;
    // Each pass cuts one item up to the next ';' or the end, then moves start past the separator.
    // Empty items from ";;" or a trailing ';' are skipped.
    while (start <= all.size()) {
        std::size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        std::string item = all.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        std::size_t colon = item.find(':');
        // Value-initialising zeroes occurrence, so an item without '#' applies to every
        // occurrence.
        Entry e{};
        bool ok = colon != std::string::npos;
        if (ok) {
            std::string head = item.substr(0, colon);
            std::size_t hash = head.find('#');
            // "7#2:status=3" gives code 7, occurrence 2, Status 3, and "7:hang" gives occurrence
            // 0. An item with no colon, or with any part that fails, goes whole into rejected_.
            ok = parseInt(head.substr(0, hash), e.code) &&
                 (hash == std::string::npos || parseInt(head.substr(hash + 1), e.occurrence)) &&
                 parseAction(item.substr(colon + 1), e.fault);
        }
        if (ok)
            entries_.push_back(e);
        else
            rejected_.push_back(item);
    }
}

std::vector<Fault> Faults::next(int code) {
    // The first call for a code yields 1. With an entry "7#2:...", only the second next(7) returns
    // it, and counting goes on across reloads.
    int occurrence = ++seen_[code];
    std::vector<Fault> out;
    for (const Entry& e : entries_)
        if (e.code == code && (e.occurrence == 0 || e.occurrence == occurrence))
            out.push_back(e.fault);
    return out;
}

}  // namespace standin
