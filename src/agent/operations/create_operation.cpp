#include "agent/operations/create_operation.h"

#include "agent/operations/ignored_operation.h"
#include "agent/operations/install_operation.h"

namespace Agent {

Scoped<Operation> CreateOperation(GameView& game, AgentOpType type, bool isNew) {
    int32_t phase = isNew ? kPhaseNew : kPhaseAdopted;
    Scoped<Operation> operation;
    switch (type) {
        case kOpInstall:
            operation = new InstallOperation(game.Uid(), game.Data(), phase);
            break;
        default:
            operation = new IgnoredOperation(game.Uid());
            break;
    }
    operation->policies = game.Policies();
    return operation;
}

}  // namespace Agent
