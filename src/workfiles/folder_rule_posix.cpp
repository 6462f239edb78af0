#include "folder_rule.h"

#include <sys/stat.h>
#include <unistd.h>

bool CurrentFolderQualifies()
{
    struct stat folder {};
    if (stat(".", &folder) != 0 || !S_ISDIR(folder.st_mode)) {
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
