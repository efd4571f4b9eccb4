// expect: error: expected unqualified-id
// A header of the layer that speaks Objective-C: headers must stay plain C++.
#pragma once

@class NSAlert;

void runAlert(NSAlert* alert);
