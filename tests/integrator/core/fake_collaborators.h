#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "integrator/collaborators.h"

// Collaborators of the main window that do what the tests script, and write down what they were
// asked, so the window's own rules can be checked without a network or a device.

namespace fakes {

using integrator::TWindowContext;

struct TCalls {
    std::vector<std::string> Names;
    int Count(const std::string& name) const {
        int n = 0;
        for (const auto& each : Names) {
            n += each == name;
        }
        return n;
    }
};

class TFakeCloud : public integrator::TCloudOperations {
public:
    TFakeCloud(TWindowContext& context, TCalls& calls) : FContext(context), FCalls(calls) {}

    // Each behaviour defaults to the service's happy answer; a test replaces it to fail.
    std::function<void()> OnLogin;
    std::function<void()> OnFetchSatConfig;

    // The mode checked at each SetupEndpoints: true for S@T.
    std::vector<bool> SetupInSatMode;
    // The session token each result (S@T or NF-e) was posted with.
    std::vector<std::string> PostedWithToken;

    void SetupEndpoints() override {
        FCalls.Names.push_back("SetupEndpoints");
        SetupInSatMode.push_back(FContext.State.Controls.rbSat.Checked);
    }
    void Login() override {
        FCalls.Names.push_back("Login");
        FContext.State.aToken.clear();
        if (OnLogin) {
            OnLogin();
            return;
        }
        FContext.State.aToken = "token-de-sessao";
    }
    void FetchSatConfig() override {
        FCalls.Names.push_back("FetchSatConfig");
        if (OnFetchSatConfig) {
            OnFetchSatConfig();
            return;
        }
        FContext.State.fCodigoAtivacao = "12345678";
        FContext.State.fVersaoSAT = "0.07";
        FContext.State.fAssinatura = "assinatura-ac";
    }
    void FetchSatJob() override { FCalls.Names.push_back("FetchSatJob"); }
    bool PostSatResult(bool) override {
        FCalls.Names.push_back("PostSatResult");
        PostedWithToken.push_back(FContext.State.aToken);
        return true;
    }
    void FetchNfeJob() override { FCalls.Names.push_back("FetchNfeJob"); }
    bool PostNfeResult(bool) override {
        FCalls.Names.push_back("PostNfeResult");
        PostedWithToken.push_back(FContext.State.aToken);
        return true;
    }
    void DownloadDocument(const std::string&, const std::string&) override {
        FCalls.Names.push_back("DownloadDocument");
    }

private:
    TWindowContext& FContext;
    TCalls& FCalls;
};

// Keeps the S@T side's contract with the window: StopSat de-initialises, switches the S@T poller off
// and shows the login fields.
class TFakeSat : public integrator::TSatOperations {
public:
    TFakeSat(TWindowContext& context, TCalls& calls) : FContext(context), FCalls(calls) {}

    std::function<void()> OnReinit;
    std::function<void()> OnRunJob;
    bool Initialised = false;

    void ReinitSat() override {
        FCalls.Names.push_back("ReinitSat");
        Initialised = false;
        if (OnReinit) {
            OnReinit();
        }
        Initialised = true;
    }
    void StopSat() override {
        FCalls.Names.push_back("StopSat");
        Initialised = false;
        FContext.tmBuscaXMLS.SetEnabled(false);
        FContext.Log.AddLogLine("SAT DesInicializado");
        FContext.Shell.ShowLoginFields();
    }
    void ApplySatLibrary() override { FCalls.Names.push_back("ApplySatLibrary"); }
    bool Inicializado() const override { return Initialised; }
    void CheckSatStatus() override { FCalls.Names.push_back("CheckSatStatus"); }
    void RunJob() override {
        FCalls.Names.push_back("SatRunJob");
        if (OnRunJob) {
            OnRunJob();
        }
    }

private:
    TWindowContext& FContext;
    TCalls& FCalls;
};

class TFakeNfe : public integrator::TNfeOperations {
public:
    TFakeNfe(TWindowContext& context, TCalls& calls) : Context(context), FCalls(calls) {}
    // What the real cycle holds too: a job may ask the user through `Context.Dialogs`.
    TWindowContext& Context;
    std::function<void()> OnRunJob;
    // What ListCertificates answers; OnListCertificates runs first and may throw.
    std::vector<nfe::TCertificateInfo> Certificates;
    std::function<void()> OnListCertificates;
    void ConfigureNfe() override { FCalls.Names.push_back("ConfigureNfe"); }
    void RunJob() override {
        FCalls.Names.push_back("NfeRunJob");
        if (OnRunJob) {
            OnRunJob();
        }
    }
    std::vector<nfe::TCertificateInfo> ListCertificates() override {
        FCalls.Names.push_back("ListCertificates");
        if (OnListCertificates) {
            OnListCertificates();
        }
        return Certificates;
    }

private:
    TCalls& FCalls;
};

class TRecordingErrorHandler : public integrator::TUnexpectedErrorHandler {
public:
    explicit TRecordingErrorHandler(std::vector<std::string>& messages) : FMessages(messages) {}
    void HandleUnexpectedError(const std::exception& error) override { FMessages.push_back(error.what()); }

private:
    std::vector<std::string>& FMessages;
};

// Builds the fakes and keeps pointers to them for the test.
class TFakeFactory : public integrator::TCollaboratorFactory {
public:
    TCalls Calls;
    std::vector<std::string> Errors;
    TFakeCloud* Cloud = nullptr;
    TFakeSat* Sat = nullptr;
    TFakeNfe* Nfe = nullptr;
    // Runs right after the fakes are built, before the window's start-up goes on.
    std::function<void()> OnBuilt;

    std::unique_ptr<integrator::TUnexpectedErrorHandler> CreateErrorHandler(
        TWindowContext&, const error_reporting::TErrorReportingSettings&) override {
        return std::make_unique<TRecordingErrorHandler>(Errors);
    }
    std::unique_ptr<integrator::TCloudOperations> CreateCloud(TWindowContext& context,
                                                              const integrator::TCloudSettings&) override {
        auto cloud = std::make_unique<TFakeCloud>(context, Calls);
        Cloud = cloud.get();
        return cloud;
    }
    std::unique_ptr<integrator::TSatOperations> CreateSat(TWindowContext& context,
                                                          integrator::TCloudOperations&) override {
        auto sat = std::make_unique<TFakeSat>(context, Calls);
        Sat = sat.get();
        return sat;
    }
    std::unique_ptr<integrator::TNfeOperations> CreateNfe(TWindowContext& context,
                                                          integrator::TCloudOperations&) override {
        auto nfe = std::make_unique<TFakeNfe>(context, Calls);
        Nfe = nfe.get();
        if (OnBuilt) {
            OnBuilt();
        }
        return nfe;
    }
};

}  // namespace fakes
