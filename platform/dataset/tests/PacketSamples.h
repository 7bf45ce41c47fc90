// A dataset with one field of every type and sample values, shared by the
// packet tests.
#pragma once

#include <vector>

#include "platform/dataset/DataSet.h"

namespace ds {

// One field of every type; the first is required, the third is the key.
void DefineAllTypes(TDataSet& d);
// A value for each field of DefineAllTypes, in field order.
std::vector<Variant> SampleValues();

}  // namespace ds
