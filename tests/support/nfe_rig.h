#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// The NF-e test PKI of `tests/support/make_nfe_pki`: the folder CTest's nfe_test_pki fixture made
// (NFE_TEST_PKI), or else one made for this program in a temp folder and removed at exit: a test root, the
// authoriser's certificate, the shop's e-CNPJ (token and PKCS#12) and a second certificate on the same token.
class TNfePki {
public:
    static const TNfePki& Get();

    std::string File(const std::string& name) const { return FFolder + "/" + name; }
    // Upper-case hexadecimal, as the picker shows it.
    std::string ClientSerial() const;
    std::string OtherSerial() const;
    std::string Pin() const;
    std::string Pkcs12Password() const;
    // SOFTHSM2_CONF for this process's copy of the token with every mechanism, or of the one without
    // RSA-PSS (see CopyToken).
    std::string TokenConfig(bool withPss = true) const;
    static std::string SoftHsmModule();

private:
    TNfePki();
    std::string FFolder;
};

// Copies one of the rig's SoftHSM2 token folders (`softhsm`, `softhsm-nopss`) into `destination`, which
// must not exist yet, and returns the copy's softhsm2.conf. SoftHSM2 rewrites a token's file at every
// login, and another process reading it meanwhile finds no token or none of its objects; tests run side
// by side, so each process works on its own copy.
std::string CopyToken(const std::string& tokenFolder, const std::string& destination);

// Runs `sefaz-sim` for one test: its own folder (requests recorded in `RecordFolder()`), an ephemeral
// port on 127.0.0.1, the rig's server certificate, and client certificates required from the rig's
// root. `script` lines are written to the simulator's script file. The destructor stops it.
class TSefazSim {
public:
    explicit TSefazSim(const std::vector<std::string>& script = {}, std::vector<std::string> arguments = {});
    ~TSefazSim();
    TSefazSim(const TSefazSim&) = delete;
    TSefazSim& operator=(const TSefazSim&) = delete;

    int Port() const { return FPort; }
    std::string Url(const std::string& service) const;
    const std::string& Folder() const { return FFolder; }
    std::string RecordFolder() const { return FFolder + "/requests"; }
    // requests.log of the record folder, one line per request.
    std::vector<std::string> Requests() const;
    // An address table with every service of SP (NF-e and NFC-e, both environments) on this simulator.
    std::string WriteServiceTable() const;
    // The shipped address table with every authoriser's services on this simulator, each at
    // /<Authoriser>/ws/<Service> (so `Requests()` says which authoriser was asked: "... at SVRS"); the
    // QR code and consultation addresses stay as shipped.
    std::string WriteEveryAuthoriserTable() const;

private:
    std::string FFolder;
    pid_t FPid = -1;
    int FPort = 0;
};

}  // namespace test_support
