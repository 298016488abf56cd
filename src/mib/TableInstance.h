// A MIB table that other code reaches through Self::instance: the table of
// that class most recently built, null once it is destroyed. Tables are
// built and destroyed on the main thread while the MIB is set up and torn
// down.
#pragma once

#include <utility>

template <class Self, class Base>
class WithInstance : public Base {
public:
    template <class... Args>
    explicit WithInstance(Args&&... args) : Base(std::forward<Args>(args)...) {
        instance = static_cast<Self*>(this);
    }
    ~WithInstance() override {
        if (instance == this) {
            instance = nullptr;
        }
    }
    static Self* instance;
};

template <class Self, class Base>
Self* WithInstance<Self, Base>::instance = nullptr;
