
ÿÇÎ´€ÈÎ´€¤§Ú ÿ£§Ú"OsmSchema-V0.6"
DenseNodes*Sort.Type_then_ID‚zelpb-fixture 1.0Š$http://www.openstreetmap.org/api/0.6€€‹Ò»ˆÒÙ†’3https://planet.openstreetmap.org/replication/minute