// Fault knobs of the stand-ins: KOVRA_STANDIN_FAULT holds entries
// "<code>[#k]:<action>" separated by ";" (k: only the k-th occurrence of that
// command, counted from 1; without it every occurrence). Actions:
//   status=<int>  reply with that status      flag=<int>   flag byte (14-17)
//   nreply=<int>  announce that n             extra=<b>    b more data bytes
//   short=<b>     only b data bytes, then end split=<ms>   data in 8-byte pieces
//   delay=<ms>    wait before replying        die          end without replying
//   hang          never reply                 count=<int>  state count of 5 and 6
//   reset         end without replying, a socket reset rather than closed
//   crash         end without replying and without removing the pipe names,
//                 as a solver that crashed
#pragma once

#include <map>
#include <string>
#include <vector>

namespace standin {

struct Fault {
    enum Kind { Status, Flag, NReply, Extra, Short, Split, Delay, Die, Hang, Count, Reset, Crash } kind;
    int value = 0;
};

class Faults {
public:
    // Reads the knob again (the plant library does so at each call).
    void reload();
    // The actions for this occurrence of `code`, which it counts.
    std::vector<Fault> next(int code);
    // Unparsable entries of the last reload, for the journal.
    const std::vector<std::string>& rejected() const { return rejected_; }

private:
    struct Entry {
        int code;
        int occurrence;  // 0: every
        Fault fault;
    };
    std::vector<Entry> entries_;
    std::vector<std::string> rejected_;
    std::map<int, int> seen_;
};

}  // namespace standin
