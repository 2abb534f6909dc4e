/*
 * Implements the command-line certificate commands. Each command reads "[NFE]" from
 * "integrador.ini" in the program folder to find the token module and the PKCS#12 file, and each
 * turns any exception into a message on standard error and exit status 1. The PIN and the PKCS#12
 * password live in two separate credential stores, named by the "pin" and "pfx" suffixes.
 */
#include "integrator/headless/certificate_commands.h"

#include <openssl/crypto.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "integrator/settings.h"
#include "nfe/nfe_component.h"
#include "nfe/signing_key.h"
#include "platform/console_input.h"
#include "platform/credential_store.h"
#include "platform/ini_file.h"
#include "platform/utf8_path.h"

namespace integrator::headless {
namespace {

// Every command reads and writes this same settings file.
std::string IniPath(const std::string& programFolder) {
    return platform::JoinPath(programFolder, "integrador.ini");
}

// The certificates of the sources the settings name. Listing a token needs no PIN.
std::vector<nfe::TCertificateInfo> Certificates(const std::string& programFolder) {
    // The settings are read again on each call, so a change made by SetCertificate shows up in the
    // next listing.
    const TNfeSettings settings = ReadNfeSettings(platform::TIniFile(IniPath(programFolder)));
    // The PIN callback always answers nullopt. The PKCS#12 password comes from the "pfx"
    // credential store, and the store asks for it only when it needs it.
    nfe::TCertificateStore store(
        {settings.Pkcs11Module, settings.Pkcs12File}, [](const std::string&) { return std::nullopt; },
        [&](const std::string&) { return platform::TCredentialStore(programFolder, "pfx").ReadPassword(); });
    return store.List();
}

}  // namespace

int ListCertificates(const std::string& programFolder) {
    try {
        const std::vector<nfe::TCertificateInfo> certificates = Certificates(programFolder);
        // No certificate at all counts as failure, so a script can test the exit status.
        if (certificates.empty()) {
            std::cerr << "PraveloSAT: nenhum certificado encontrado.\n";
            return 1;
        }
        const auto now = std::chrono::system_clock::now();
        for (const nfe::TCertificateInfo& info : certificates) {
            // The last column warns as the window's picker does: expiry, and the token's PIN flags.
            std::string remarks = nfe::ExpiryMark(info.ValidoAte, now);
            const std::string pin = nfe::DescribePinFlags(info.Pin);
            if (!pin.empty()) {
                remarks += (remarks.empty() ? "" : "; ") + pin;
            }
            // Columns are tab-separated: serial, name, issuer, valid from, valid until, source,
            // remarks.
            std::cout << info.NumeroSerie << "\t" << info.Nome << "\t" << info.Emissor << "\t"
                      << info.ValidoDe << "\t" << info.ValidoAte << "\t" << info.Origem << "\t" << remarks
                      << "\n";
        }
    } catch (const std::exception& error) {
        std::cerr << "PraveloSAT: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

// Writes the serial as the store reports it, not as the user typed it, so the ini holds the
// certificate's own form of the number. The first certificate that matches wins.
int SetCertificate(const std::string& programFolder, const std::string& serial) {
    try {
        for (const nfe::TCertificateInfo& info : Certificates(programFolder)) {
            if (nfe::SameSerial(info.NumeroSerie, serial)) {
                platform::TIniFile ini(IniPath(programFolder));
                ini.WriteString("NFE", "NUMSERIECERTIFICADO", info.NumeroSerie);
                // Without UpdateFile the written key would not reach the file.
                ini.UpdateFile();
                std::cerr << "PraveloSAT: certificado " << info.NumeroSerie << " (" << info.Nome
                          << ") gravado.\n";
                return 0;
            }
        }
        // Reached when no certificate matches. It shares the final return 1 with the error path.
        std::cerr << "PraveloSAT: nenhum certificado com número de série " << serial << ".\n";
    } catch (const std::exception& error) {
        std::cerr << "PraveloSAT: " << error.what() << "\n";
    }
    return 1;
}

int StorePin(const std::string& programFolder) {
    std::string pin;
    // A failed read and an empty line are refused alike, so an empty PIN is never stored.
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

int StorePkcs12Password(const std::string& programFolder) {
    std::string password;
    if (!platform::ReadSecretLine("Senha do arquivo PKCS#12: ", password) || password.empty()) {
        std::cerr << "PraveloSAT: nenhuma senha lida da entrada padrão; nada foi gravado.\n";
        return 1;
    }
    try {
        const TNfeSettings settings = ReadNfeSettings(platform::TIniFile(IniPath(programFolder)));
        // A password that does not open the configured file would only fail at the first job: it is
        // tried here and kept only when it opens the file.
        if (!settings.Pkcs12File.empty()) {
            // The module path is empty, so only the PKCS#12 file is opened. Its password callback
            // hands over the password just typed.
            nfe::TCertificateStore store(
                {"", settings.Pkcs12File}, [](const std::string&) { return std::nullopt; },
                [&](const std::string&) { return std::optional<std::string>(password); });
            // The listing itself is discarded. If it throws, the store line below is skipped and
            // the catch reports that nothing was saved.
            store.List();
        }
        platform::TCredentialStore(programFolder, "pfx").StorePassword(password);
        // The typed password is overwritten in memory once it is stored. The catch does the same
        // on the failure path.
        OPENSSL_cleanse(password.data(), password.size());
        if (settings.Pkcs12File.empty()) {
            std::cerr << "PraveloSAT: senha gravada; nenhum arquivo PKCS#12 configurado ([NFE] PFXFile), "
                         "por isso ela não foi conferida.\n";
        } else {
            std::cerr << "PraveloSAT: senha do arquivo " << settings.Pkcs12File << " conferida e gravada.\n";
        }
        return 0;
    } catch (const std::exception& error) {
        OPENSSL_cleanse(password.data(), password.size());
        std::cerr << "PraveloSAT: " << error.what() << "; nada foi gravado.\n";
        return 1;
    }
}

}  // namespace integrator::headless
