// A small file system of its own mounted over a folder for a test's scope, to fill it.
#pragma once

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstdint>
#include <string>

#include "platform/disk.h"
#include "platform/fs.h"

namespace mv::test {

struct SmallDisk {
    // `size` as tmpfs takes it ("8m", or bytes); nothing mounted when this process may not mount.
    SmallDisk(const std::string& folder, const std::string& size) : at(folder) {
        (void)platform::create_dirs(folder);
        mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    SmallDisk(const std::string& folder, std::uint64_t bytes) : SmallDisk(folder, std::to_string(bytes)) {}
    ~SmallDisk() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    // Filled up to the last `room` bytes.
    void fill_leaving(std::uint64_t room) const {
        const auto space = platform::disk_space(at);
        ASSERT_TRUE(space);
        ASSERT_GT(space->available, room);
        ASSERT_TRUE(platform::append_file(platform::path_join(at, "enchimento"), std::string(space->available - room, 'x')));
    }
    std::string at;
    bool mounted = false;
};

}  // namespace mv::test
