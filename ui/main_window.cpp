#include "ui/main_window.h"

MainWindow::MainWindow(Model* model) : model(model) {}
