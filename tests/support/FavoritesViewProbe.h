/*
 * Hands out references to a view's own members, each accessor first passing its argument through
 * one checked helper, so nothing is copied and a test acts on the live widget.
 */
#pragma once

#include "app/FavoritesView.h"

#include <type_traits>

// The Favorites tab's widgets, for the tests that click them and read what
// they show; each keeps the view's constness.
struct FavoritesViewProbe
{
    template <typename View> static auto& retryFailedButton (View& view)      { return of (view).retryFailedButton; }
    template <typename View> static auto& generateChosenButton (View& view)   { return of (view).generateChosenButton; }
    template <typename View> static auto& makeAgainButton (View& view)        { return of (view).makeAgainButton; }
    template <typename View> static auto& allowAgainButton (View& view)       { return of (view).allowAgainButton; }
    template <typename View> static auto& refreshOutdatedButton (View& view)  { return of (view).refreshOutdatedButton; }
    template <typename View> static auto& withPicturesToggle (View& view)     { return of (view).withPicturesToggle; }
    template <typename View> static auto& filterButtons (View& view)          { return of (view).filterButtons; }
    template <typename View> static auto& table (View& view)                  { return of (view).table; }
    template <typename View> static auto& details (View& view)                { return of (view).details; }

private:
    // For a const view, View is deduced as const FavoritesView, and a member picked from the
    // result then comes back through auto& as a const reference.
    template <typename View> static View& of (View& view)
    {
        // Only const is stripped before the comparison, so a class derived from FavoritesView does
        // not compile here either.
        static_assert (std::is_same_v<std::remove_const_t<View>, FavoritesView>, "a probe of the Favorites tab");
        return view;
    }
};
