#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace sefaz_sim {

// --record DIR: each request's raw body as DIR/NNNN-<Service>.xml, and a line "NNNN <Service>
// <outcome>" appended to DIR/requests.log once it is answered, so a test can see what was sent
// and count the transmissions.
class TRequestRecorder {
public:
    // Creates the folder when missing; an empty folder records nothing.
    explicit TRequestRecorder(std::string folder);

    // Saves the body under the next number and returns it (0 when not recording). A service name
    // that is not plain letters and digits is recorded as "unknown", so a request never picks a path.
    int Save(std::string_view service, std::string_view body);
    // `authoriser`, when not empty, is added as " at <authoriser>" (letters, digits and '-' only, else
    // "unknown").
    void Log(int number, std::string_view service, const std::string& outcome,
             std::string_view authoriser = {});

private:
    std::string FFolder;
    std::mutex FMutex;
    int FLast = 0;
};

// The name used for `service` in the record: itself when made of letters and digits only.
std::string RecordedName(std::string_view service);

}  // namespace sefaz_sim
