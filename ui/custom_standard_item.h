#pragma once
// A combo-box item that carries a typed value beside its text.

#include <QStandardItem>

template <typename T>
class CustomStandardItem : public QStandardItem
{
public:
    CustomStandardItem(const QString& text, const T& value) : QStandardItem(text), value(value) {}
    ~CustomStandardItem() override = default;

    T value;
};
