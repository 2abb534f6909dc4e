#pragma once

#include <string>

#include "error_reporting/error_reporter.h"
#include "integrator/collaborators.h"

namespace integrator {

// The collaborators of the shipped program: the libcurl cloud client, the SAT component with its
// cycle, the NF-e component with its cycle, and the error reporter that shows the box and posts
// the error event. Every front-end builds its window with this factory.
class TRealCollaborators : public TCollaboratorFactory {
public:
    // `programFile` is the program's full path (its name and folder go into error events); `focus`
    // names the active form and focused control for them (the Qt front-end's probe; none headless).
    explicit TRealCollaborators(std::string programFile, error_reporting::TFocusProbe focus = {});

    std::unique_ptr<TUnexpectedErrorHandler> CreateErrorHandler(
        TWindowContext& context, const error_reporting::TErrorReportingSettings& settings) override;
    std::unique_ptr<TCloudOperations> CreateCloud(TWindowContext& context,
                                                  const TCloudSettings& settings) override;
    std::unique_ptr<TSatOperations> CreateSat(TWindowContext& context, TCloudOperations& cloud) override;
    std::unique_ptr<TNfeOperations> CreateNfe(TWindowContext& context, TCloudOperations& cloud) override;

private:
    std::string FProgramFile;
    error_reporting::TFocusProbe FFocus;
};

}  // namespace integrator
