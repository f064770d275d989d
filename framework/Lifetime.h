#pragma once

namespace vrn {

// Tells a member function whether a callback has destroyed its object. The object holds a Lifetime;
// the function watches it across the call, on the object's one thread:
//
//   const Lifetime::Watch watch(lifetime_);
//   delegate_->OnSomething();
//   if (watch.Ended()) return;
class Lifetime {
 public:
  class Watch {
   public:
    // Not inlined, or GCC warns of the very address that the destructor takes back.
    [[gnu::noinline]] explicit Watch(Lifetime& lifetime)
        : lifetime_(&lifetime), outer_(lifetime.innermost_) {
      lifetime.innermost_ = this;
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() {
      if (lifetime_) lifetime_->innermost_ = outer_;
    }

    bool Ended() const { return lifetime_ == nullptr; }

   private:
    friend class Lifetime;
    mutable Lifetime* lifetime_;
    const Watch* const outer_;
  };

  Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;
  ~Lifetime() { End(); }

  // Ends the watches that exist now, for an object that is as good as gone.
  void End() {
    for (; innermost_; innermost_ = innermost_->outer_) innermost_->lifetime_ = nullptr;
  }

 private:
  const Watch* innermost_ = nullptr;
};

}  // namespace vrn
