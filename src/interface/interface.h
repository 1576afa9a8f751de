#pragma once
// The interface's way into the program: the page's calls (the shell's four commands, then the
// program's own), the files it may read, and the start of the page host.
#include <string>

#include "platform/page_host.h"

namespace mv {

class App;

// Answers one call of the page exactly once. Of the shell's own commands only "plugin:event|listen",
// "plugin:event|unlisten", "plugin:dialog|open" and "plugin:drag|start_drag" exist; any other is
// refused, and a name that the command layer does not handle is refused as unknown.
void handle_page_call(App& app, const std::string& name, const std::string& args_json,
                      platform::page_host::Reply reply);

// Whether the page may read this local file: a clip of the clips folder as the listing shows it, links
// it follows included (is_clip_of), or a file the library made in its own folders (is_library_file).
bool page_may_read(const std::string& path);

// The services the page host serves the page with.
platform::page_host::Services page_services(App& app);

// Starts the page host; on Linux logs "interface em {address}" and prints the address.
void start_interface(App& app);

}  // namespace mv
