// Reports to the master and their twins on standard error.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "fmu2_model.h"

namespace {

// The formatted text of one report: on the stack when it fits, else on the
// heap; cut to the stack buffer when the heap has no room either.
class ReportText {
public:
    KOVRA_PRINTF(2, 0) ReportText(const char* format, va_list ap) {
        va_list again;
        va_copy(again, ap);
        int n = std::vsnprintf(local_, sizeof local_, format, ap);
        if (n >= static_cast<int>(sizeof local_)) {
            heap_ = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
            if (heap_) std::vsnprintf(heap_, static_cast<std::size_t>(n) + 1, format, again);
        } else if (n < 0) {
            local_[0] = '\0';
        }
        va_end(again);
    }
    ~ReportText() { std::free(heap_); }
    ReportText(const ReportText&) = delete;
    ReportText& operator=(const ReportText&) = delete;
    const char* text() const { return heap_ ? heap_ : local_; }

private:
    char local_[2048];
    char* heap_ = nullptr;
};

void Log(const FmuInstance* c, fmi2Status status, const char* category, const char* text) {
    if (c && c->functions.logger)
        c->functions.logger(c->functions.componentEnvironment, c->instanceName, status, category,
                            "%s", text);
}

}  // namespace

void fmu_report(const FmuInstance* c, fmi2Status status, const char* category, const char* format,
                ...) {
    va_list ap;
    va_start(ap, format);
    ReportText text(format, ap);
    va_end(ap);
    Log(c, status, category, text.text());
}

void fmu_report_twin(const FmuInstance* c, fmi2Status status, const char* category,
                     const char* twinPrefix, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    ReportText text(format, ap);
    va_end(ap);
    std::fputs(twinPrefix, stderr);
    std::fputs(text.text(), stderr);
    std::fputc('\n', stderr);
    Log(c, status, category, text.text());
}
