#include "shell/CmdTarget.h"

#include <utility>

bool CCmdTarget::OnCmdMsg(int id) {
    const auto it = m_handlers.find(id);
    if (it == m_handlers.end())
        return false;
    // A handler may run a modal dialog whose loop delivers further commands
    // (which might re-register handlers); run a copy so the map may change.
    const std::function<void()> handler = it->second;
    handler();
    return true;
}

void CCmdTarget::OnCommand(int id, std::function<void()> handler) {
    m_handlers[id] = std::move(handler);
}

bool RouteCommand(int id, std::initializer_list<CCmdTarget*> targets) {
    for (CCmdTarget* target : targets) {
        if (target && target->OnCmdMsg(id))
            return true;
    }
    return false;
}
