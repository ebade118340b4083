/*
 * Builds a child's Unicode environment block. Each given variable replaces any of this process's
 * variables whose name matches it regardless of case, and all other entries of this process are
 * kept. Entries are sorted by their upper-cased text and each is ended by a NUL, with one more NUL
 * after the last.
 */
#include "child_environment.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace testmaster {

namespace {

std::wstring wide(UINT codePage, const std::string& text) {
    // Asks for the length first. A failed conversion or empty text yields an empty string.
    const int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring w(n > 0 ? std::size_t(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), &w[0], n);
    return w;
}

std::wstring upper(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(towupper(c));
    return s;
}

}  // namespace

std::wstring environmentBlock(const std::map<std::string, std::string>& env) {
    std::map<std::wstring, std::wstring> set;  // upper-case name -> "name=value"
    for (auto& kv : env) {
        // A value in UTF-8 may name what the code page cannot spell.
        const bool utf8 = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, kv.second.data(),
                                              int(kv.second.size()), nullptr, 0) > 0;
        const std::wstring name = wide(CP_ACP, kv.first);
        set[upper(name)] = name + L"=" + wide(utf8 ? CP_UTF8 : CP_ACP, kv.second);
    }
    std::vector<std::wstring> entries;
    if (wchar_t* own = GetEnvironmentStringsW()) {
        for (const wchar_t* e = own; *e; e += wcslen(e) + 1) {
            const std::wstring entry = e;
            // The hidden "=C:" entries start with '='; their name runs to the second one.
            const std::size_t eq = entry.find(L'=', 1);
            // A given name overrides this process's entry of the same name, so that entry is
            // dropped here and only the given one is added below.
            if (!set.count(upper(entry.substr(0, eq)))) entries.push_back(entry);
        }
        FreeEnvironmentStringsW(own);
    }
    for (auto& kv : set) entries.push_back(kv.second);
    std::sort(entries.begin(), entries.end(),
              [](const std::wstring& a, const std::wstring& b) { return upper(a) < upper(b); });
    std::wstring block;
    for (auto& e : entries) block += e + L'\0';
    // Each entry already carries its own NUL, and the extra one marks the end of the block.
    return block + L'\0';
}

}  // namespace testmaster
