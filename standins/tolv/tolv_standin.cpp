// Stand-in for the dialog library tolv: vc_alert never blocks. It appends
// its arguments to $TOLV_STANDIN_LOG (one per line, NULL as "(null)") and
// answers $TOLV_STANDIN_ANSWER, or the default button without it.
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#define TOLV_EXPORT __declspec(dllexport)
#else
#define TOLV_EXPORT __attribute__((visibility("default")))
#endif

namespace {
const char* shown(const char* text) { return text ? text : "(null)"; }
}  // namespace

extern "C" TOLV_EXPORT int vc_alert(const char* title, const char* text, const char* first_button,
                                    const char* second_button, const char* third_button, int default_button) {
    if (const char* log = std::getenv("TOLV_STANDIN_LOG")) {
        if (std::FILE* f = std::fopen(log, "ab")) {
            std::fprintf(f, "vc_alert\n%s\n%s\n%s\n%s\n%s\n%d\n", shown(title), shown(text), shown(first_button),
                         shown(second_button), shown(third_button), default_button);
            std::fclose(f);
        }
    }
    const char* answer = std::getenv("TOLV_STANDIN_ANSWER");
    return answer ? std::atoi(answer) : default_button;
}
