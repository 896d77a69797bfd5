#include "app/QueuedInputDelivery.h"

struct QueuedInputDelivery::Watch {};

QueuedInputDelivery::QueuedInputDelivery() = default;
QueuedInputDelivery::~QueuedInputDelivery() = default;
