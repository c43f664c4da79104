#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace cd {

// An object made on its first use and kept from then on: a form the user may never open costs
// nothing at start, and once made it keeps its state between openings like one made at start.
// The object and its recipe live on the heap, so moving the holder leaves every Ref valid.
template <class T> class Lazy {
    struct State {
        std::function<std::unique_ptr<T>()> make;
        std::unique_ptr<T> object;

        T* get() {
            if (!object && make)
                object = make();
            return object.get();
        }
    };

public:
    // A handle to the same object for those who use it without owning it.
    class Ref {
    public:
        Ref() = default;
        explicit operator bool() const { return state_ != nullptr; }
        T* get() const { return state_ ? state_->get() : nullptr; }
        T& operator*() const { return *get(); }
        T* operator->() const { return get(); }
        // The object if it has been made, without making it.
        T* made() const { return state_ ? state_->object.get() : nullptr; }

    private:
        friend class Lazy;
        explicit Ref(State* state) : state_(state) {}
        State* state_ = nullptr;
    };

    Lazy() = default;
    explicit Lazy(std::function<std::unique_ptr<T>()> make)
        : state_(std::make_unique<State>(State{std::move(make), nullptr})) {}

    T* get() const { return state_ ? state_->get() : nullptr; }
    T& operator*() const { return *get(); }
    T* operator->() const { return get(); }
    operator T*() const { return get(); }
    T* made() const { return state_ ? state_->object.get() : nullptr; }
    Ref ref() const { return Ref(state_.get()); }

private:
    std::unique_ptr<State> state_;
};

} // namespace cd
