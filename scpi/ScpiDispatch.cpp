// The dispatch: a program message, unit by unit, matched against the command table and run on the
// session, with the tree's path, the parameter counts, the run of samples another connection
// started and the response message.
#include "ScpiCall.h"
#include "ScpiCommands.h"
#include "ScpiInstrument.h"

#include <algorithm>
#include <string>
#include <vector>

using Scpi::TCall;
using Scpi::TCommand;
using Scpi::TRunUse;

namespace {

struct TTableEntry {
    TScpiPattern Pattern;
    const TCommand* Command;
};

const std::vector<TTableEntry>& Table() {
    static const std::vector<TTableEntry> table = [] {
        std::vector<TTableEntry> entries;
        entries.reserve(Scpi::Commands().size());
        for (const TCommand& command : Scpi::Commands())
            entries.push_back({ParseScpiPattern(command.Pattern), &command});
        return entries;
    }();
    return table;
}

const TCommand* Find(const TScpiUnit& unit, const std::vector<std::string>& nodes) {
    for (const TTableEntry& entry : Table())
        if (entry.Pattern.Common == unit.Common && entry.Pattern.Query == unit.Query &&
            MatchesScpiPattern(entry.Pattern, nodes))
            return entry.Command;
    return nullptr;
}

std::string HeaderText(const TScpiUnit& unit) {
    std::string text = unit.Common ? "*" : (unit.Absolute ? ":" : "");
    for (std::size_t i = 0; i < unit.Nodes.size(); ++i)
        text += (i > 0 ? ":" : "") + unit.Nodes[i];
    return text + (unit.Query ? "?" : "");
}

} // namespace

TScpiSession::TScpiSession(TScpiInstrument& instrument) : Instrument(instrument) {
    Instrument.Sessions.push_back(this);
}

// A run ends with the connection that started it; its readings stay, for no one to take.
TScpiSession::~TScpiSession() {
    if (Instrument.RunOwner() == this)
        Instrument.AbortRun();
    if (Instrument.ReadingsOwner == this)
        Instrument.ReadingsOwner = nullptr;
    if (Instrument.LockHolder == this)
        Instrument.LockHolder = nullptr;
    std::erase(Instrument.Sessions, this);
}

std::string TScpiSession::Run(std::string_view message, bool outputPending) {
    Message = ParseScpiMessage(message);
    Next = 0;
    Path.clear();
    Response.clear();
    Answered = false;
    OutputPending = outputPending;
    IsWaiting = false;
    return Continue();
}

std::string TScpiSession::Resume() {
    if (!IsWaiting || Instrument.RunGoing())
        return {};
    IsWaiting = false;
    return Continue();
}

void TScpiSession::Abandon() {
    Message = {};
    Next = 0;
    Response.clear();
    Answered = false;
    IsWaiting = false;
    ReadStarted = false;
}

std::string TScpiSession::Continue() {
    const auto finish = [this] { return Answered ? Response + '\n' : std::string(); };
    for (; Next < Message.Units.size(); ++Next) {
        const TScpiUnit& unit = Message.Units[Next];
        const std::vector<std::string> nodes = ResolveScpiNodes(unit, Path);
        const TCommand* command = Find(unit, nodes);
        // A command error ends the message: what follows it is not run.
        if (command == nullptr) {
            PushError(ScpiError::UndefinedHeader, HeaderText(unit));
            return finish();
        }
        if (unit.Parameters.size() > command->MaxParameters) {
            PushError(ScpiError::ParameterNotAllowed, HeaderText(unit));
            return finish();
        }
        if (unit.Parameters.size() < command->MinParameters) {
            PushError(ScpiError::MissingParameter, HeaderText(unit));
            return finish();
        }
        // Another connection's run of samples keeps its settings and its bus; the owner may
        // change them, as a step response needs.
        if (command->Run != TRunUse::Any && Instrument.RunGoing() &&
            Instrument.RunOwner() != this) {
            PushError(ScpiError::SettingsConflict, Instrument.RunText());
            if (!unit.Common)
                Path = ScpiPathAfter(nodes);
            continue;
        }
        // So does a link's lock, for everyone but its holder.
        if (command->Run != TRunUse::Any && Instrument.LockedAgainst(*this)) {
            PushError(ScpiError::SettingsConflict, "the instrument is locked by a VXI-11 link");
            if (!unit.Common)
                Path = ScpiPathAfter(nodes);
            continue;
        }
        // A viewer's yielding run gives way to whoever takes the bus, and lets settings apply.
        if (command->Run == TRunUse::TakesBus && Instrument.YieldingRunGoing())
            Instrument.AbortRun();
        // A viewer's scan of its own channels gives way to another's setting as well.
        if (command->Run == TRunUse::Disturbs && Instrument.YieldingScanGoing() &&
            Instrument.RunOwner() != this)
            Instrument.AbortRun();
        std::string out;
        bool wait = false;
        TCall call{*this, Instrument, unit, out, OutputPending || Answered, wait};
        command->Handler(call);
        if (wait) {
            IsWaiting = true;
            return {};
        }
        if (!unit.Common)
            Path = ScpiPathAfter(nodes);
        // A query that failed on its parameters answers nothing, as 488.2 has it.
        if (unit.Query && !out.empty()) {
            if (Answered)
                Response += ';';
            Response += out;
            Answered = true;
        }
    }
    if (Message.Error != ScpiError::None)
        PushError(Message.Error, Message.ErrorDetail);
    return finish();
}
