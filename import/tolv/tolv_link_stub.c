/* Link-time image of the tolv library: the one symbol olvane needs, so the
   plug-in records libtolv.so as needed. It is never loaded; at run time the
   library comes from the library path. */
int vc_alert(const char* title, const char* text, const char* first_button, const char* second_button,
             const char* third_button, int default_button) {
    (void)title, (void)text, (void)first_button, (void)second_button, (void)third_button;
    return default_button;
}
