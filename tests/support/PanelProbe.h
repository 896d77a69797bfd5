/*
 * Gives tests references into a live panel: each accessor passes its argument to one helper, which
 * checks the type at compile time and returns the same object, and then picks the member from it.
 */
#pragma once

#include "app/MainComponent.h"

#include <type_traits>

// The control panel's widgets and session, for the tests that drive the panel
// as a user does and read what it shows; each keeps the panel's constness, and a panel made
// for one expression may be probed in it.
struct PanelProbe
{
    // Panel&& binds to a temporary as well as to a named panel; the reference returned points into
    // that panel, so one taken from a temporary must not be kept past the full expression.
    template <typename Panel> static auto& scanButton (Panel&& panel)      { return of (panel).scanButton; }
    template <typename Panel> static auto& generateButton (Panel&& panel)  { return of (panel).generateButton; }
    template <typename Panel> static auto& stopButton (Panel&& panel)      { return of (panel).stopButton; }
    template <typename Panel> static auto& statusLabel (Panel&& panel)     { return of (panel).statusLabel; }
    template <typename Panel> static auto& countLabel (Panel&& panel)      { return of (panel).countLabel; }
    template <typename Panel> static auto& logFileLabel (Panel&& panel)    { return of (panel).logFileLabel; }
    template <typename Panel> static auto& progress (Panel&& panel)        { return of (panel).progress; }
    template <typename Panel> static auto& progressBar (Panel&& panel)     { return of (panel).progressBar; }
    template <typename Panel> static auto& logDisplay (Panel&& panel)      { return of (panel).logDisplay; }
    template <typename Panel> static auto& logoImage (Panel&& panel)       { return of (panel).logoImage; }
    template <typename Panel> static auto& favoriteRows (Panel&& panel)    { return of (panel).favoriteRows; }
    template <typename Panel> static auto& favoritesView (Panel&& panel)   { return of (panel).favoritesView; }
    template <typename Panel> static auto& picturesView (Panel&& panel)    { return of (panel).picturesView; }
    template <typename Panel> static auto& excludedView (Panel&& panel)    { return of (panel).excludedView; }
    template <typename Panel> static auto& tabs (Panel&& panel)            { return of (panel).tabs; }
    template <typename Panel> static auto& sessionLog (Panel&& panel)      { return of (panel).sessionLog; }
    template <typename Panel> static auto& session (Panel&& panel)         { return of (panel).session; }

private:
    // The accessors pass their parameter by name, which makes it an lvalue, so Panel is deduced
    // here as a reference such as const MainComponent&, even when the caller began with a
    // temporary.
    template <typename Panel> static auto& of (Panel&& panel)
    {
        // The reference must come off first: remove_cv_t leaves const MainComponent& as it is, and
        // the comparison would then fail.
        static_assert (std::is_same_v<std::remove_cv_t<std::remove_reference_t<Panel>>, MainComponent>,
                       "a probe of the control panel");
        return panel;
    }
};
