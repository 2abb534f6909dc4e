#include "integrator/headless/certificate_commands.h"

#include <filesystem>
#include <iostream>

#include "integrator/settings.h"
#include "nfe/nfe_component.h"
#include "nfe/signing_key.h"
#include "platform/console_input.h"
#include "platform/credential_store.h"
#include "platform/ini_file.h"

namespace integrator::headless {
namespace {

std::string IniPath(const std::string& programFolder) {
    return (std::filesystem::path(programFolder) / "integrador.ini").string();
}

// The certificates of the sources the settings name. Listing a token needs no PIN.
std::vector<nfe::TCertificateInfo> Certificates(const std::string& programFolder) {
    const TNfeSettings settings = ReadNfeSettings(platform::TIniFile(IniPath(programFolder)));
    nfe::TCertificateStore store(
        {settings.Pkcs11Module, settings.Pkcs12File}, [](const std::string&) { return std::nullopt; },
        [&](const std::string&) { return platform::TCredentialStore(programFolder, "pfx").ReadPassword(); });
    return store.List();
}

}  // namespace

int ListCertificates(const std::string& programFolder) {
    try {
        const std::vector<nfe::TCertificateInfo> certificates = Certificates(programFolder);
        if (certificates.empty()) {
            std::cerr << "PraveloSAT: nenhum certificado encontrado.\n";
            return 1;
        }
        for (const nfe::TCertificateInfo& info : certificates) {
            std::cout << info.NumeroSerie << "\t" << info.Nome << "\t" << info.Emissor << "\t"
                      << info.ValidoDe << "\t" << info.ValidoAte << "\t" << info.Origem << "\n";
        }
    } catch (const std::exception& error) {
        std::cerr << "PraveloSAT: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

int SetCertificate(const std::string& programFolder, const std::string& serial) {
    try {
        for (const nfe::TCertificateInfo& info : Certificates(programFolder)) {
            if (nfe::SameSerial(info.NumeroSerie, serial)) {
                platform::TIniFile ini(IniPath(programFolder));
                ini.WriteString("NFE", "NUMSERIECERTIFICADO", info.NumeroSerie);
                ini.UpdateFile();
                std::cerr << "PraveloSAT: certificado " << info.NumeroSerie << " (" << info.Nome
                          << ") gravado.\n";
                return 0;
            }
        }
        std::cerr << "PraveloSAT: nenhum certificado com número de série " << serial << ".\n";
    } catch (const std::exception& error) {
        std::cerr << "PraveloSAT: " << error.what() << "\n";
    }
    return 1;
}

int StorePin(const std::string& programFolder) {
    std::string pin;
    if (!platform::ReadSecretLine("PIN: ", pin) || pin.empty()) {
        std::cerr << "PraveloSAT: nenhum PIN lido da entrada padrão; nada foi gravado.\n";
        return 1;
    }
    try {
        platform::TCredentialStore(programFolder, "pin").StorePassword(pin);
    } catch (const std::exception& error) {
        std::cerr << "PraveloSAT: " << error.what() << "\n";
        return 1;
    }
    std::cerr << "PraveloSAT: PIN gravado.\n";
    return 0;
}

}  // namespace integrator::headless
