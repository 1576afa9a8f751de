#pragma once
// Pieces of the Linux single-instance guard that its tests reach: the name the guard binds and the
// rule for the process found on the other end of its socket.
#include <sys/types.h>

#include <optional>
#include <string>

namespace mv::platform {

// The abstract socket name (its leading NUL included) the first start binds for this data folder.
std::string instance_socket_name(const std::string& data_dir);

// Whether the process on the other end of the guard's socket may be talked to: only one of this same
// user. Nothing when it may; otherwise what it is, for the log ("um processo de outro usuário (uid 1001)").
std::optional<std::string> foreign_peer(std::optional<uid_t> peer_uid, uid_t own_uid);

}  // namespace mv::platform
