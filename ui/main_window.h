#pragma once

#include <QMainWindow>

class Model;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(Model* model);

private:
    Model* model;
};
