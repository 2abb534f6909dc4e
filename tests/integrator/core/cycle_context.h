/*
 * Test base for the cycles, standing in for a window context. SetUp builds a fresh temp program
 * folder, a TCommandLog writing there, two 3000 ms timers on the manual event loop, and a
 * TWindowContext holding references to all of them, with the fixture itself as the shell. The
 * shell calls only bump counters the tests can read.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "integrator/collaborators.h"
#include "platform/manual_event_loop.h"
#include "tests/support/recording_dialogs.h"

// A window context without a window, for the cycles: a real log and timers on the virtual clock, a
// shell that counts its calls, and a temp program folder.
class CycleTest : public ::testing::Test, public integrator::TShell {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after the test and the process id, and removed first, so files left by an earlier
        // run do not leak in.
        FFolder = std::filesystem::temp_directory_path() /
                  ("pravelo_cycle_" + std::string(info->name()) + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(FFolder);
        std::filesystem::create_directories(FFolder);
        FLog = std::make_unique<integrator::TCommandLog>(FState.Controls, FFolder.string());
        FSatTimer = FLoop.CreateTimer(std::chrono::milliseconds(3000), [] {});
        FNfeTimer = FLoop.CreateTimer(std::chrono::milliseconds(3000), [] {});
        // Built last because it holds references to the log, the timers and the fixture.
        FContext = std::make_unique<integrator::TWindowContext>(integrator::TWindowContext{
            FState, *FLog, FDialogs, FLoop, *this, *FSatTimer, *FNfeTimer, FFolder.string()});
    }
    void TearDown() override { std::filesystem::remove_all(FFolder); }

    void ShowLoginFields() override { ++FShowLoginFieldsCalls; }
    void WriteSettings() override { ++FWriteSettingsCalls; }

    std::filesystem::path FFolder;
    integrator::TFormState FState;
    std::unique_ptr<integrator::TCommandLog> FLog;
    // Declared before the timers it creates, so it outlives them; FContext, declared last, is
    // destroyed before everything it refers to.
    platform::TManualEventLoop FLoop;
    test_support::TRecordingDialogs FDialogs;
    std::unique_ptr<platform::TTimer> FSatTimer;
    std::unique_ptr<platform::TTimer> FNfeTimer;
    std::unique_ptr<integrator::TWindowContext> FContext;
    int FShowLoginFieldsCalls = 0;
    int FWriteSettingsCalls = 0;
};
