// Provides: dragging files out of the window with the shell's own data object and drag source.
// Leaves out: drag images beyond the shell's default and any drop into the program itself.
#include "platform/file_drag.h"

#include <shlobj.h>
#include <windows.h>

#include "platform/win32/utf16.h"

namespace mv::platform {

Status drag_files_out(const std::vector<std::string>& paths) {
    std::vector<PIDLIST_ABSOLUTE> items;
    std::vector<PCUITEMID_CHILD> children;  // absolute items against the desktop as their parent
    auto free_items = [&] {
        for (auto* item : items) CoTaskMemFree(item);
    };
    for (const std::string& path : paths) {
        PIDLIST_ABSOLUTE item = nullptr;
        if (FAILED(SHParseDisplayName(win32::to_wide(path).c_str(), nullptr, &item, 0, nullptr)) || !item) {
            free_items();
            return make_error("Não foi possível arrastar o arquivo.");
        }
        items.push_back(item);
    }
    for (auto* item : items) children.push_back(item);
    IDataObject* data = nullptr;
    HRESULT hr = SHCreateDataObject(nullptr, static_cast<UINT>(children.size()), children.data(), nullptr,
                                    IID_IDataObject, reinterpret_cast<void**>(&data));
    free_items();
    if (FAILED(hr) || !data) return make_error("Não foi possível arrastar o arquivo.");
    DWORD effect = 0;
    hr = SHDoDragDrop(nullptr, data, nullptr, DROPEFFECT_COPY, &effect);
    data->Release();
    if (FAILED(hr)) return make_error("Não foi possível arrastar o arquivo.");
    return {};
}

}  // namespace mv::platform
