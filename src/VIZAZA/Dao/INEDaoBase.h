#pragma once
// Table hooks that every store class answers; the base does nothing.
class INEDaoBase {
public:
    virtual ~INEDaoBase() = default;
    virtual bool createTable() { return false; }
    virtual bool alterTable() { return false; }
    virtual bool initTable() { return false; }
};
