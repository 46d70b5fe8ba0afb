#pragma once
// RegisterEngineKinds: installs every kind the engine can build: the signature carver and the volume and
// analyser classes of each file-system reader that is part of the build; and, for the partition table parser, the
// automatic mounting of those kinds as its test of whether sector 0 is a boot sector that mounts
// (SetBootSectorProbe, disk/partition_table_parser.h).
//
// The programs call it once at start-up, before any TRecovery exists (the factory tables take no lock); bench/
// and tests call it too (tests through ScopedEngineKinds in tests/support/fs/engine_kinds.h, which puts the
// previous registrations back). Calling it again installs the same creators again.
//
// A reader joins by adding its call to fs/kinds.cpp: Register<Kind>Classes() from fs/<kind>/register.h.

void RegisterEngineKinds();
