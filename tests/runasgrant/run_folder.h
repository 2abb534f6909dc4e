#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "runasgrant/form.h"

// A fresh installation folder and registry store per test case, both under one temp folder; the
// store is chosen through the variable the registry layer documents, in this process and in the
// programs it starts.
class RunFolderTest : public ::testing::Test {
public:
    void SetUp() override {
        char pattern[] = "/tmp/runasgrant_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FRoot = pattern;
        FInstall = FRoot / "Pravelo SAT Instalação";
        FStore = FRoot / "registry";
        std::filesystem::create_directories(FInstall);
        setenv("PRAVELO_REGISTRY_DIR", FStore.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("PRAVELO_REGISTRY_DIR");
        std::error_code ec;
        std::filesystem::remove_all(FRoot, ec);
    }

    // A file in the installation folder; `program` gives it the execute bits.
    void AddFile(const std::string& name, bool program, const std::string& content = "#!/bin/sh\n") const {
        const auto path = FInstall / name;
        std::ofstream(path, std::ios::binary) << content;
        std::filesystem::permissions(path,
                                     program ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
    }

    std::string Installed(const std::string& name) const { return (FInstall / name).string(); }

    std::string StoreText() const {
        std::ifstream in(FStore / "HKEY_CURRENT_USER.reg", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool StoreExists() const { return std::filesystem::exists(FStore / "HKEY_CURRENT_USER.reg"); }

    // name -> data of every value under the layers key; empty when the key does not exist.
    std::vector<std::pair<std::string, std::string>> LayerValues() const {
        std::vector<std::pair<std::string, std::string>> values;
        if (!platform::TRegistryKey::Exists(platform::TRegistryRoot::CurrentUser, runasgrant::kLayersKey)) {
            return values;
        }
        const auto key =
            platform::TRegistryKey::Open(platform::TRegistryRoot::CurrentUser, runasgrant::kLayersKey, false);
        for (const auto& name : key.ValueNames()) {
            values.emplace_back(name, key.ReadString(name).value_or("<missing>"));
        }
        return values;
    }

    std::filesystem::path FRoot;
    std::filesystem::path FInstall;
    std::filesystem::path FStore;
};
