// A MIB table that other code reaches through Self::instance: the table of
// that class most recently built, null once it is destroyed. Tables are
// built and destroyed on the main thread while the MIB is set up and torn
// down.
//
// While WithInstance's constructor runs, the object is not yet a Self (nor
// is it one any more while its destructor runs), so no Self* may be formed
// there. The table is noted by its WithInstance part, and turned into a
// Self* only when `instance` is read, when the table is complete. Read it
// from outside the table's own construction and destruction.
#pragma once

#include <utility>

template <class Self, class Base>
class WithInstance : public Base {
public:
    template <class... Args>
    explicit WithInstance(Args&&... args) : Base(std::forward<Args>(args)...) {
        instance.table = this;
    }
    ~WithInstance() override {
        if (instance.table == this) {
            instance.table = nullptr;
        }
    }

    // Reads like a Self*: compared with nullptr, dereferenced, converted.
    class Latest {
    public:
        operator Self*() const { return static_cast<Self*>(table); }
        Self* operator->() const { return *this; }
        Self& operator*() const { return *static_cast<Self*>(table); }

    private:
        friend class WithInstance;
        WithInstance* table = nullptr;
    };
    static Latest instance;
};

template <class Self, class Base>
typename WithInstance<Self, Base>::Latest WithInstance<Self, Base>::instance;
