/*
 * The sample opens its own display connection, walks the root window's children under a server
 * grab and copies what it needs into plain structs. The overlap query then works on that copied
 * list alone, without asking the server again. An empty sample can mean no display, a failed tree
 * query or no readable child, and the caller cannot tell these apart.
 */
#include "WindowStack.h"

#include <X11/Xlib.h>

namespace window_stack
{
std::vector<StackedWindow> sample()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return {};

    std::vector<StackedWindow> stack;
    XGrabServer (display);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes;

            // A window destroyed meanwhile cannot be: the server is grabbed.
            if (XGetWindowAttributes (display, children[i], &attributes) == 0)
                continue;

            // X gives width and height without the border, while x and y already name the border's
            // outer corner: a window 100 wide with a border of 2 is stored as 104.
            const auto border = attributes.border_width;
            stack.push_back ({ children[i],
                               { attributes.x, attributes.y, attributes.width + 2 * border, attributes.height + 2 * border },
                               attributes.map_state == IsViewable });
        }

        XFree (children);
    }

    XUngrabServer (display);
    XCloseDisplay (display);
    return stack;
}

std::vector<StackedWindow> viewableMeeting (const std::vector<StackedWindow>& stack, unsigned long window)
{
    const auto found = std::find_if (stack.begin(), stack.end(), [window] (const auto& w) { return w.id == window && w.viewable; });

    if (found == stack.end())
        return {};

    std::vector<StackedWindow> over;

    for (const auto& other : stack)
        if (other.id != window && other.viewable && other.bounds.intersects (found->bounds))
            over.push_back (other);

    return over;
}
}
