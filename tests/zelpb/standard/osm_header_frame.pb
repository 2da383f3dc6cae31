
OSMData