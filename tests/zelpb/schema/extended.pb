üÿÿÿÿÿÿÿÿRan extensionZb
Rinside