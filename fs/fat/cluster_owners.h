#pragma once
// TClusterOwners: the reverse lookup of a FAT volume, built from its live files and folders: which cluster runs
// they own. Reading a deleted file, whose chain is gone, takes the clusters behind its first one as its data but
// steps over every run of a live file or folder, whenever it was created: a cluster that one holds never holds
// the deleted file's bytes (either the deleted file's data went around it, or it was overwritten there).
//
// The table keeps the runs alone, not the files' items: items may be freed (a wipe, the front end) while the
// volume and its table live on. The runs are a TBlockRuns of cluster numbers: add each run, finish once, then find.

#include "foundation/block_runs.h"

class TClusterOwners : public TBlockRuns {};
