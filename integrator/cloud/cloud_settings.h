#pragma once

#include <cstddef>
#include <string>

namespace integrator {

// Where the cloud service lives and the fixed tokens it expects. The program used to carry these as
// constants; they are settings now, read from "integrador.ini" by the shell, with the old values as
// defaults so a stock installation behaves exactly as before.
struct TCloudSettings {
    // [Cloud] ProductionHost: host (optionally "host:port") of the production service.
    std::string ProductionHost = "api.lorimax.com.br";
    // [Cloud] HomologationHost: host used when the homologation marker file "dx.ini" is present.
    std::string HomologationHost = "homolog.lorimax.com.br";

    // The static per-mode token sent in "sat-authorization" (S@T) or "a3-authorization" (NF-e).
    // [Cloud] SatTokenHomologation
    std::string SatTokenHomologation = "Qm7hWx2Lp9Ty4Rn8Vb3Kd6Jf1Zs5Gc0H";
    // [Cloud] SatTokenProduction
    std::string SatTokenProduction = "Uy3Ne8Pq1Xv6Ao4Mt9Lr2Wk7Hd5Fz0Bj";
    // [Cloud] NfeTokenHomologation
    std::string NfeTokenHomologation = "Ks6Dg1Yh8Rw3Cn0Vt5Qp2Mx7Lb4Fe9Ja";
    // [Cloud] NfeTokenProduction
    std::string NfeTokenProduction = "Zo2Vi7Eh4Tn9Ry1Gh6Wu3Pb8Ld5Sk0Mq";

    // [HTTP] CAFile: an extra PEM bundle trusted besides the system's certificate store. The server
    // certificate is always verified; this only adds trust anchors (a private CA, a test CA).
    std::string CAFile;

    // [HTTP] ConnectTimeout: seconds to wait for a connection (0 = libcurl's default of 300 s).
    long ConnectTimeoutSeconds = 30;
    // [HTTP] ReadTimeout: a call that moves no byte for this many seconds (waiting for the reply
    // included) fails as a lost connection, so a hung service cannot freeze the window forever.
    // 0 = never.
    long ReadTimeoutSeconds = 120;
    // [HTTP] TotalTimeout: the whole call, from connecting to the reply's last byte; a reply that
    // drips a byte at a time never trips the read limit. 0 = no limit.
    long TotalTimeoutSeconds = 300;
    // Not a file setting: replies larger than this fail as unreadable instead of exhausting memory.
    std::size_t MaxReplyBytes = 64u * 1024u * 1024u;
};

}  // namespace integrator
