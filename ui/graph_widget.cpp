#include "ui/graph_widget.h"

#include "engine/model.h"

GraphWidget::GraphWidget(QWidget* parent, Model* model) : QWidget(parent), model(model) {}
GraphWidget::~GraphWidget() = default;
void GraphWidget::set_spectra(std::vector<float>&&, std::vector<float>&&) {}
void GraphWidget::set_glow_image(Vector<std::uint32_t>&&) {}
void GraphWidget::clear_spectrum() {}
void GraphWidget::clear_hold_max() {}
void GraphWidget::clear_glow_image() {}
void GraphWidget::set_statistics(const Statistics&, bool) {}
void GraphWidget::clear_statistics() {}
void GraphWidget::leave_range() {}
void GraphWidget::recalc() {}
