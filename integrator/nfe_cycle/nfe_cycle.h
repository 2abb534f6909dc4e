#pragma once

#include "integrator/collaborators.h"
#include "nfe/nfe_component.h"

namespace integrator {

// The NF-e side of the window over the NF-e component: its configuration for a session and the job
// of the NF-e poller's tick.
class TNfeCycle : public TNfeOperations {
public:
    TNfeCycle(TWindowContext& context, TCloudOperations& cloud, nfe::TNfeComponent& component);

    // Applies the window's NF-e settings to the component, sets `FHomologSEFAZ` and logs the
    // environment.
    void ConfigureNfe() override;
    void RunJob() override;

private:
    TWindowContext& FContext;
    TCloudOperations& FCloud;
    nfe::TNfeComponent& FComponent;
};

}  // namespace integrator
