#pragma once
// Pages that other parts of the client make through hook slots.
#include <QWidget>

#include <utility>

namespace ui {

// A plain clear page: what stands where a page's maker is not there yet.
QWidget* plainPage();

// A page from a factory (a hook slot or any callable), or a plain page when it makes none.
template <class Factory, class... Args>
QWidget* makePage(const Factory& factory, Args&&... args)
{
    if (QWidget* page = factory(std::forward<Args>(args)...))
        return page;
    return plainPage();
}

}  // namespace ui
