#pragma once

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>

#include "framework/RefCounted.h"

namespace vrn {

// Work that crosses threads. Its executor calls Run and then Done; a task that is dropped gets Done
// alone.
class ITask {
 public:
  virtual ~ITask() = default;
  virtual void Run() = 0;
  // Disposes of the task.
  virtual void Done() = 0;
};

struct TaskDisposer {
  void operator()(ITask* task) const { task->Done(); }
};

// A post empties the holder when it accepts the task. After a refusal the poster still has it, and
// may run it or just let it go:
//
//   auto task = vrn::NewTask<vrn::MemberRefFuncTask<Report>>(&Report::Send, this);
//   if (!PostTaskToPool(task)) task->Run();
using TaskPtr = std::unique_ptr<ITask, TaskDisposer>;

// Base of the tasks that run once.
class TaskBase : public ITask {
 public:
  void Done() override { delete this; }
};

// One call, with its own copies of the arguments.
template <class Function, class... Args>
class BoundTask final : public TaskBase {
 public:
  explicit BoundTask(Function function, Args... args)
      : function_(std::move(function)), args_(std::move(args)...) {}

  void Run() override { std::apply(function_, std::move(args_)); }

 private:
  Function function_;
  std::tuple<Args...> args_;
};

// How a stored argument reaches the function: numbers and pointers by value, what can only be moved
// likewise, everything else as a reference to the task's copy.
template <class T>
using TaskParam =
    std::conditional_t<std::is_scalar_v<T> || !std::is_copy_constructible_v<T>, T, const T&>;

// For an object that outlives every task posted for it.
template <class T>
using MemberFuncTask = BoundTask<void (T::*)(), T*>;

// These two keep their object alive.
template <class T>
using MemberRefFuncTask = BoundTask<void (T::*)(), scoped_refptr<T>>;
template <class T, class A>
using MemberRefFuncTask1 = BoundTask<void (T::*)(TaskParam<A>), scoped_refptr<T>, A>;

template <class A, class B>
using FuncTask2 = BoundTask<void (*)(TaskParam<A>, TaskParam<B>), A, B>;
template <class A, class B, class C>
using FuncTask3 = BoundTask<void (*)(TaskParam<A>, TaskParam<B>, TaskParam<C>), A, B, C>;

template <class Task, class... Args>
TaskPtr NewTask(Args&&... args) {
  return TaskPtr(new Task(std::forward<Args>(args)...));
}

template <class Closure>
TaskPtr NewClosureTask(Closure closure) {
  return NewTask<BoundTask<Closure>>(std::move(closure));
}

}  // namespace vrn
