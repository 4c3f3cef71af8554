#pragma once
// A command for INEActiveObjectEngine. The base does nothing in both directions; commands derive
// from it.
class INECommand {
public:
    virtual ~INECommand() = default;
    virtual void execute() {}
    virtual void unExecute() {}
};
