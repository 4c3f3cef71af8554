/*
 * Registers WISDBaseModel as a model class under WICBaseModel, adding no fields.
 */
#include "core/model/WISDBaseModel.h"

WIC_MODEL_DEFINE(WISDBaseModel, ModelClassBuilder<WISDBaseModel>("WISDBaseModel", WICBaseModel::staticClass()))
