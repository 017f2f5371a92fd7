/*
 * Maps an operation type to a new operation object for a game and then hands that object the
 * game's policies. The start phase is worked out once and passed to the types that take one.
 */
#include "agent/operations/create_operation.h"

#include "agent/operations/backfill_operation.h"
#include "agent/operations/execute_operation.h"
#include "agent/operations/ignored_operation.h"
#include "agent/operations/install_operation.h"
#include "agent/operations/register_operation.h"
#include "agent/operations/uninstall_operation.h"
#include "agent/operations/version_operation.h"

namespace Agent {

Scoped<Operation> CreateOperation(GameView& game, AgentOpType type, bool isNew) {
    int32_t phase = isNew ? kPhaseNew : kPhaseAdopted;
    Scoped<Operation> operation;
    switch (type) {
        case kOpInstall:
            operation = new InstallOperation(game.Uid(), game.Data(), phase);
            break;
        case kOpVersion:
            operation = new VersionOperation(game.Uid(), game.Data(), phase);
            break;
        case kOpLaunch:
            operation = new ExecuteOperation(game.Uid(), phase);
            break;
        case kOpUninstall:
            operation = new UninstallOperation(game.Uid(), game.Data(), phase);
            break;
        case kOpDeleteInstallResource:
            operation = new DeleteInstallResourceOperation(game.Uid(), phase);
            break;
        case kOpBackfill:
            operation = new BackfillOperation(game.Uid(), game.Data(), phase);
            break;
        case kOpRegister:
            // Takes no start phase, so isNew makes no difference for this type.
            operation = new RegisterOperation(game.Uid(), game.Data());
            break;
        case kOpCreateShortcut:
            operation = new CreateShortcutOperation(game.Uid(), phase);
            break;
        // A type without its own case still yields an object, so the assignment after the switch
        // has something to work on.
        default:
            operation = new IgnoredOperation(game.Uid());
            break;
    }
    // Set after construction, so the constructors above cannot use the game's policies through
    // this field.
    operation->policies = game.Policies().get();
    return operation;
}

}  // namespace Agent
