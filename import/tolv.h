// The question dialog of the tolv library, linked at load time.
#pragma once

extern "C" int vc_alert(const char* title, const char* text, const char* first_button,
                        const char* second_button, const char* third_button, int default_button);
