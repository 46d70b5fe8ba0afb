#pragma once
// A test fixture for the facade's operations on files (save, image, wipe): a recording logger, the manual
// dispatcher, recording keep-awake and service-manager stand-ins, data folders in a temporary folder, a file
// layer with room to spare and a recording listener, with a facade that reports to that listener.

#include <memory>

#include <gtest/gtest.h>

#include "engine/recovery.h"
#include "tests/support/data_write_folders.h"
#include "tests/support/fake_platform_services.h"
#include "tests/support/limited_save_files.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/recording_listener.h"
#include "tests/support/test_logger.h"

class FacadeOperationTest : public ::testing::Test {
public:
    void SetUp() override {
        facade = std::make_unique<TRecovery>();
        facade->listener = &listener;
    }

    ScopedTestLogger logger{LL_DEBUG};
    ManualDispatcher dispatcher;
    FakePowerManagement power;
    FakeServiceControl services{"unrelated", 0};
    ScopedDataWriteFolders folders;
    LimitedSaveFiles files;
    RecordingListener listener;
    std::unique_ptr<TRecovery> facade;
};
