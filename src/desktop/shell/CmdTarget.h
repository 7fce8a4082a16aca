#pragma once

#include <functional>
#include <initializer_list>
#include <map>

// Something that may handle numbered commands (menu items, accelerators,
// commands sent to a window). A target knows only its own handlers; the
// order in which targets are asked is the router's business.
class CCmdTarget {
  public:
    virtual ~CCmdTarget() = default;

    bool HasHandler(int id) const { return m_handlers.contains(id); }

    // Runs this target's handler for the command; false when it has none.
    bool OnCmdMsg(int id);

  protected:
    // Registers (or replaces) the handler of one command.
    void OnCommand(int id, std::function<void()> handler);

  private:
    std::map<int, std::function<void()>> m_handlers;
};

// Offers the command to the targets in the order given (null entries are
// skipped); the first that has a handler runs it. False when none had one:
// the command then has no effect at all.
bool RouteCommand(int id, std::initializer_list<CCmdTarget*> targets);
