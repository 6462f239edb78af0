#include "folder_rule.h"

#include <cstdint>

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The file systems whose owners and modes the kernel itself keeps for every
// file, by the type statfs reports: on these the owner and mode a folder
// shows are the ones every access to it is held to. Every other type is
// refused, first of all those that show an owner and mode made up by a
// mount option or a daemon while others write behind them: FUSE (fuse and
// fuseblk, bindfs, sshfs, virtiofs, vmhgfs-fuse, ntfs-3g, exfat-fuse), SMB
// (smbfs, cifs, smb2), 9p, VirtualBox's shared folders, FAT, exFAT and NTFS
// (ntfs, ntfs3). NFS is refused too: the server takes the account each
// client machine claims, can map every account to one, and holds files to
// access lists that the mode does not show.
// (Each type is a 32-bit number, whatever the width of statfs's field.)
constexpr uint32_t kKeepOwnersAndModes[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0x794C7630,  // overlay (its files are those of the file systems below)
    0x2FC12FC1,  // zfs
    0xCA451A4E,  // bcachefs
    0xF2F52010,  // f2fs
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
    0x00003434,  // nilfs2
    0x0000F15F,  // ecryptfs (its files are those of the file system below)
};

bool KeepsOwnersAndModes(__fsword_t type)
{
    for (const uint32_t kept : kKeepOwnersAndModes) {
        if (static_cast<uint32_t>(type) == kept) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool CurrentFolderQualifies()
{
    struct stat folder {};
    struct statfs volume {};
    if (stat(".", &folder) != 0 || !S_ISDIR(folder.st_mode) || statfs(".", &volume) != 0 ||
        !KeepsOwnersAndModes(volume.f_type)) {
        return false;
    }
    // Whoever owns the folder may change its mode, and so remove anything
    // in it: only the caller and root may.
    const bool trustedOwner = folder.st_uid == geteuid() || folder.st_uid == 0;
    // Write access to a folder is the right to remove and rename what is in
    // it; the sticky bit keeps that to each file's owner.
    const bool othersCanWrite = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return trustedOwner && (!othersCanWrite || (folder.st_mode & S_ISVTX) != 0);
}
