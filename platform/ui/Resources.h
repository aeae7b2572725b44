// The program's resources looked up by number, as the skin refers to them.
// Bitmaps are embedded through Qt's resource system from res/bitmaps/<id>.bmp,
// icons from res/icons/<id>.png. UI thread only (Qt image loading is not
// needed elsewhere).
#pragma once

#include <QIcon>
#include <QImage>

// The bitmap with resource number `id`, or a null image when there is none.
QImage LoadResourceBitmap(int id);
// The icon with resource number `id`, or a null icon when there is none.
QIcon LoadResourceIcon(int id);
