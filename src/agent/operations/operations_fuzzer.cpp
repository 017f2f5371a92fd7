// Arbitrary replies to every kind of operation, run through its policy a few times: the first
// byte picks the kind, then each reply is two status bytes, a body length byte and the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/operations/backfill_operation.h"
#include "agent/operations/execute_operation.h"
#include "agent/operations/ignored_operation.h"
#include "agent/operations/install_operation.h"
#include "agent/operations/register_operation.h"
#include "agent/operations/uninstall_operation.h"
#include "agent/operations/version_operation.h"
#include "support/agent_operation_driver.h"

namespace {

using namespace Agent;

// Builds the operation for one byte. The low bits are not separate from the flags, because the
// remainder uses the whole byte: 0x30 is 48, and 48 % 11 = 4 gives an uninstall of a known game in
// the adopted phase.
Scoped<Operation> Make(uint8_t kind, Testing::OperationDriver& d) {
    Scoped<GameData> game = d.game.Data();
    game->serverData->known = kind & 0x10;
    game->serverData->updateMethod = kUpdateClientUpdate;
    int32_t phase = kind & 0x20 ? kPhaseAdopted : kPhaseNew;
    switch (kind % 11) {
        case 0: {
            Scoped<InstallOperation> op(new InstallOperation("wow", game, phase));
            op->patchUrl = "http://patch/wow";
            return op;
        }
        case 1:
            return new AgentUpdateOperation;
        case 2:
            return new VersionOperation("wow", game, phase);
        case 3: {
            Scoped<ExecuteOperation> op(new ExecuteOperation("wow", phase));
            op->AddPending(new GameSession);
            op->AddPending(new GameSession);
            return op;
        }
        case 4:
            return new UninstallOperation("wow", game, phase);
        case 5:
            return new DeleteInstallResourceOperation("wow", phase);
        case 6:
            return new BackfillOperation("wow", game, phase);
        case 7: {
            Scoped<RegisterOperation> op(new RegisterOperation("wow", game));
            // Both forms can be reached within this case: byte 7 gives the URL, while byte 73
            // (0x49) also leaves remainder 7 but has bit 0x40 set and gives the JSON.
            op->SetInstructions(kind & 0x40 ? kInstructionsJson : kInstructionsUrl,
                                kind & 0x40 ? "{\"install_dir\": \"/g\"}" : "http://i/x");
            return op;
        }
        case 8:
            return new CreateShortcutOperation("wow", phase);
        case 9: {
            Scoped<InstallOperation> op(new InstallOperation("halvane", game, phase));
            return op;
        }
        default:
            return new IgnoredOperation("wow");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Testing::OperationDriver d("wow");
    d.Adopt(Make(data[0], d));
    size_t at = 1;
    // A reply needs its three header bytes; one or two bytes left at the end are ignored.
    while (at + 3 <= size) {
        Testing::ScriptedHost::Reply reply;
        int32_t status = data[at] | (data[at + 1] << 8);
        size_t length = data[at + 2];
        at += 3;
        // A length beyond the input is cut to what is left, so the body never reads past the data;
        // it may be empty.
        if (length > size - at) length = size - at;
        // The status is little-endian and reduced to 0-599, so bytes C8 00 give 200. The failure
        // test uses the value before the reduction: 0xF000 and above marks the dispatch as failed,
        // whatever status results.
        reply.status = status % 600;
        if (status >= 0xF000) reply.dispatch = kDispatchFailed;
        reply.body.assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
        d.host.script.push_back(std::move(reply));
    }
    // Each run ends within its bounded restarts and resends; the answers keep the form phase
    // from waiting on a user.
    for (int run = 0; run < 16 && !d.host.script.empty(); ++run) {
        int32_t before = d.host.sends;
        d.game.Data()->requestInfo->finalized = true;
        d.Run();
        // The limit is three sends for the first pass and three more for each restart. The trap
        // turns a longer run into a crash, which the fuzzer records with its input.
        if (d.host.sends - before > 3 * kMaxRestartsPerRun + 3) __builtin_trap();
        d.operation->Refresh();
        if (auto* install = dynamic_cast<InstallOperation*>(d.operation.get()))
            if (run % 4 == 3) install->MarkRequested();
    }
    return 0;
}
