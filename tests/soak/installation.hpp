// A case's folder: HOME, the folder the program starts in, and the installations the plan asks
// for, with their faults in place.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "plan.hpp"

namespace kqtest::soak {

struct layout {
    std::string root, home, start_dir;
    std::string installation;  // the folder the program will work in, relative to root; empty: none
    std::string faulted;       // the installation with the plan's faults, relative to root; empty: none
    std::vector<std::string> immutable;
    // Small file systems mounted in the case's folder, with the free pages the plan asked for.
    struct small_disk {
        std::string path;
        int free_pages;
        bool read_only = false;  // mounted read-only once laid out
    };
    std::vector<small_disk> disks;
    // Which of the plan's full disks are in place: mounting needs a root that may mount.
    bool speed_full = false, installation_full = false, speed_read_only = false;
};

// The unprivileged user and group the cases run as.
constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

// Gives up root for the unprivileged user the cases run as; false when that failed.
bool become_nobody();
// Gives a whole tree, links themselves included, to that user.
void chown_to_nobody(const std::string& path);
// Makes the folders above path that are missing.
void make_folders_for(const std::string& path);

// Lays out the case's folder under run_dir; run as root, a case for nobody gets its files.
layout build_layout(const plan& p, const std::string& run_dir);
// Lifts the immutable flags, then removes the folder unless keep is set.
void remove_layout(const layout& l, bool keep);

}  // namespace kqtest::soak
