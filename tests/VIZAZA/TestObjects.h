#pragma once
// Small classes with declared properties for the object mapper tests.
#include <QObject>
#include <QString>

class MapperBase : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString inherited MEMBER inherited)
public:
    Q_INVOKABLE MapperBase() = default;
    QString inherited = QStringLiteral("base");
};

class MapperSample : public MapperBase {
    Q_OBJECT
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(QObject* child MEMBER child)
public:
    Q_INVOKABLE MapperSample() = default;
    QString name;
    int count = 0;
    QObject* child = nullptr;
};

// No invokable constructor: the mapper cannot make one.
class NotMakeable : public QObject {
    Q_OBJECT
public:
    NotMakeable() = default;
};
