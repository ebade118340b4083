// The information file of a plant run as outside input: any bytes read
// through Kplant_ReadInformationFile. A read either hands out whole values,
// all released here again (a leak shows), or refuses and touches nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "readinf.h"

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A text value: null, or a text with something in it and no trailing blank.
void checkText(const char* t) {
    if (!t) return;
    const std::size_t n = std::strlen(t);
    if (n == 0 || isSpace(t[n - 1])) __builtin_trap();
}

// Row names are one word each.
void checkName(const char* t) {
    if (!t || !*t) __builtin_trap();
    for (const char* p = t; *p; ++p)
        if (isSpace(*p)) __builtin_trap();
}

void releaseRows(char** names, int* ids, int* second, int n) {
    for (int i = 0; i < n; ++i) {
        checkName(names[i]);
        std::free(names[i]);
    }
    std::free(names);
    std::free(ids);
    std::free(second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string file = fuzzfiles::write_input("run.inf", data, size);
    // Marks for "left as it was".
    const int kMark = -7;
    static char mark[] = "untouched";
    char* const untouched = mark;
    int interactive = kMark, manual = kMark, simMode = kMark, nIn = kMark, nOut = kMark,
        statics = kMark, nCmd = kMark, optInt = kMark, plantIn = kMark, plantOut = kMark;
    char *inst = untouched, *exe = untouched, *model = untouched, *output = untouched;
    char **inNames = nullptr, **outNames = nullptr, **cmds = nullptr;
    int *inIds = nullptr, *inSecond = nullptr, *outIds = nullptr, *outSecond = nullptr;
    double real = -7.5;
    char *solver = untouched, *host = untouched, *wd = untouched;
    const int ok = Kplant_ReadInformationFile(
        file.c_str(), &interactive, &manual, &simMode, &inst, &exe, &model, &output, &nIn,
        &inNames, &inIds, &inSecond, &nOut, &outNames, &outIds, &outSecond, &real, &statics,
        &cmds, &nCmd, &optInt, &solver, &host, &wd, &plantIn, &plantOut);
    if (ok != 1) {
        if (ok != 0 || interactive != kMark || manual != kMark || simMode != kMark ||
            nIn != kMark || nOut != kMark || statics != kMark || nCmd != kMark ||
            optInt != kMark || plantIn != kMark || plantOut != kMark || inst != untouched ||
            exe != untouched || model != untouched || output != untouched || inNames ||
            outNames || cmds || inIds || inSecond || outIds || outSecond || real != -7.5 ||
            solver != untouched || host != untouched || wd != untouched)
            __builtin_trap();
        return 0;
    }
    if ((interactive | manual | simMode | statics) & ~1 || nIn < 0 || nOut < 0 || nCmd < 0 ||
        !inNames || !inIds || !inSecond || !outNames || !outIds || !outSecond || !cmds)
        __builtin_trap();
    for (char* t : {inst, exe, model, output}) {
        checkText(t);
        std::free(t);
    }
    for (int i = 0; i < nCmd; ++i) {
        checkText(cmds[i]);
        std::free(cmds[i]);
    }
    std::free(cmds);
    releaseRows(inNames, inIds, inSecond, nIn);
    releaseRows(outNames, outIds, outSecond, nOut);
    // The optional entries come in their order: a later one only after the
    // earlier ones. The texts are written only with their entry.
    if ((host != untouched && solver == untouched) ||
        (wd != untouched && host == untouched) || ((plantIn | plantOut) && wd == untouched))
        __builtin_trap();
    for (char* t : {solver, host, wd}) {
        if (t == untouched) continue;
        checkText(t);
        std::free(t);
    }
    return 0;
}
