// Provides: the system's file dialog (IFileOpenDialog) for a folder or files, with filters.
// Leaves out: saving dialogs; the dialog has no owner window and is modal to the program's thread.
#include "platform/file_dialog.h"

#include <shobjidl.h>
#include <windows.h>

#include "platform/fs.h"
#include "platform/win32/utf16.h"

namespace mv::platform {

namespace {
// Holds one COM interface pointer and releases it at scope end, so every early return in
// open_file_dialog frees what was already created; while p is null, because creation failed,
// nothing is released.
template <class T>
struct Com {
    T* p = nullptr;
    ~Com() {
        if (p) p->Release();
    }
};

// A failing HRESULT has its top bit set, so cast to int it is negative and os_error_text prints it
// as hexadecimal instead of a signed number.
std::string hr_text(HRESULT hr) { return "o diálogo de arquivos falhou: " + os_error_text(static_cast<int>(hr)); }
}  // namespace

// Returns an error when COM fails, an empty optional when the user cancels, and otherwise the
// chosen paths. CoCreateInstance fails, and so yields an error, on a thread where COM is not
// initialised.
Result<std::optional<std::vector<std::string>>> open_file_dialog(const FileDialogOptions& options) {
    Com<IFileOpenDialog> dialog;
    HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(&dialog.p));
    if (FAILED(hr)) return make_error(hr_text(hr));
    FILEOPENDIALOGOPTIONS flags = 0;
    // Starts from the dialog's current options so its defaults stay. FOS_FORCEFILESYSTEM limits
    // choices to real file system items, which the SIGDN_FILESYSPATH lookup below needs.
    dialog.p->GetOptions(&flags);
    flags |= FOS_FORCEFILESYSTEM;
    if (options.directory) flags |= FOS_PICKFOLDERS;
    if (options.multiple) flags |= FOS_ALLOWMULTISELECT;
    dialog.p->SetOptions(flags);
    if (!options.title.empty()) dialog.p->SetTitle(win32::to_wide(options.title).c_str());

    // The wide strings live in these vectors because specs holds raw pointers into them. A filter
    // {"Video", {"mp4", "mkv"}} gives "*.mp4;*.mkv"; a filter with no extensions gets "*.*".
    std::vector<std::wstring> names, patterns;
    for (const auto& [name, extensions] : options.filters) {
        std::wstring pattern;
        for (const std::string& ext : extensions) {
            if (!pattern.empty()) pattern += L";";
            pattern += L"*." + win32::to_wide(ext);
        }
        names.push_back(win32::to_wide(name));
        patterns.push_back(pattern.empty() ? L"*.*" : pattern);
    }
    std::vector<COMDLG_FILTERSPEC> specs;
    for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
    // Skipped when picking folders, where file type filters have no use.
    if (!specs.empty() && !options.directory) dialog.p->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());

    // A default path that cannot be parsed is ignored, and the dialog opens at its own starting
    // folder.
    if (!options.default_path.empty()) {
        Com<IShellItem> folder;
        if (SUCCEEDED(SHCreateItemFromParsingName(win32::to_wide(options.default_path).c_str(), nullptr, IID_IShellItem,
                                                  reinterpret_cast<void**>(&folder.p)))) {
            dialog.p->SetFolder(folder.p);
        }
    }

    hr = dialog.p->Show(GetActiveWindow());
    // Cancelling is an answer, not a failure: the caller gets an empty optional rather than an
    // error.
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::vector<std::string>>{};
    if (FAILED(hr)) return make_error(hr_text(hr));

    Com<IShellItemArray> items;
    if (FAILED(hr = dialog.p->GetResults(&items.p))) return make_error(hr_text(hr));
    DWORD count = 0;
    items.p->GetCount(&count);
    std::vector<std::string> paths;
    for (DWORD i = 0; i < count; ++i) {
        Com<IShellItem> item;
        // Items that cannot be read or have no file system path are skipped, so paths may hold
        // fewer than count entries.
        if (FAILED(items.p->GetItemAt(i, &item.p))) continue;
        PWSTR path = nullptr;
        if (SUCCEEDED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
            paths.push_back(win32::to_utf8(path));
            // GetDisplayName allocates the string with the COM task allocator, which is why
            // CoTaskMemFree releases it.
            CoTaskMemFree(path);
        }
    }
    return std::optional<std::vector<std::string>>{std::move(paths)};
}

}  // namespace mv::platform
